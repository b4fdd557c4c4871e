// The project's configuration files that a library opens on its own:
// .editorconfig, and git's ignore files. Both libraries take a file they
// cannot open or read for an absent one, and read one of any size whole,
// so kiv looks at each first: settings it cannot see might protect files
// it would otherwise rewrite.
#ifndef KIV_PROJECT_CONFIG_FILE_CHECK_H
#define KIV_PROJECT_CONFIG_FILE_CHECK_H

#include <cstdint>
#include <string>

// Why the configuration file at `path` cannot be read, as an errno value: 0 when
// it is absent or a regular file read to its end within `max_size` bytes;
// EISDIR for a directory; EINVAL for anything else that is no regular file
// (a FIFO would block the library); EFBIG beyond `max_size`; else what
// stat, open or read failed with.
int config_file_fault(const std::string &path, uint64_t max_size);

#endif
