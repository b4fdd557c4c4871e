// The project's configuration files that a library would open on its own:
// .editorconfig, and git's ignore files. Both libraries take a file they
// cannot open or read for an absent one, read one of any size whole, and
// would wait forever on a FIFO; and a file opened twice may be another
// file the second time. So kiv reads each once, checked, and what it
// parses is what it read: settings it cannot see might protect files it
// would otherwise rewrite.
#ifndef KIV_PROJECT_CONFIG_FILE_CHECK_H
#define KIV_PROJECT_CONFIG_FILE_CHECK_H

#include <cstdint>
#include <optional>
#include <string>

// Reads the configuration file at `path` whole into `*bytes` (nullopt when
// it is absent). Returns 0, or why it cannot be read, as an errno value:
// EISDIR for a directory; EINVAL for anything else that is no regular file
// (a FIFO is opened without waiting, and refused); EFBIG beyond
// `max_size`; else what stat, open or read failed with. Links are
// followed, as the libraries follow them.
int read_config_file(const std::string &path, uint64_t max_size, std::optional<std::string> *bytes);

// Defined by the tests alone, which swap a file there: called with the
// path of each configuration file once it has been read and checked, and
// before anything takes what was read.
extern "C" void kiv_config_file_read(const char *path) __attribute__((weak));

#endif
