#include "engine_text.h"

#include <cerrno>
#include <cstdint>

#include "engine.h"
#include "environment.h"
#include "record.h"

int format_text(std::string_view source, int mode, std::string *formatted) {
  struct env *const e = thread_environment();
  if (source.size() > KIVFMT_MAX_SOURCE) return EFBIG;
  Record in(e), out(e);
  if (dynLet(e, in.get(), source.data(), static_cast<int32_t>(source.size())) != 0)
    return ENOMEM;
  if (const int error = formater_source_checked(in.get(), out.get(), mode); error != 0)
    return error;
  dynFree(e, in.get());  // the copy of a huge source goes before its result is copied
  formatted->assign(out.view());
  return 0;
}
