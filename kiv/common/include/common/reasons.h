// Why a file could not be read or written, in the system's words.
#ifndef KIV_COMMON_REASONS_H
#define KIV_COMMON_REASONS_H

#include <string>

// The reason for errno value `error` (from dynRead, dynWrite or the
// system), as printed after "kiv CMD: PATH: ".
std::string reason_of(int error);

#endif
