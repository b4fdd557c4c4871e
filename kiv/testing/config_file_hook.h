// What the tests do when kiv has read and checked a configuration file,
// and before it takes what it read (kiv_config_file_read, which
// config_file_check_test.cc defines): swap the file, or look at what kiv
// holds then.
#ifndef KIV_TESTING_CONFIG_FILE_HOOK_H
#define KIV_TESTING_CONFIG_FILE_HOOK_H

#include <functional>

namespace kiv_test {

// Called with each configuration file's path; empty, nothing is done.
extern std::function<void(const char *path)> on_config_file_read;

}  // namespace kiv_test

#endif
