#include "format_job.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "engine.h"
#include "reasons.h"
#include "record.h"
#include "unified_diff.h"

namespace {

FormatResult failure(std::string reason) { return {FormatResult::failed, std::move(reason), {}}; }

// Why dynWrite refused a file; a backup left by a cut write is named, since
// a person must check the file and remove it.
std::string write_failure(const std::string &path, int error) {
  if (error != EEXIST) return reason_of(error);
  Record backup(&env);
  if (dynBackupOf(&env, path.c_str(), backup.get()) != 0) return reason_of(error);
  return "copie de secours d'une mise a jour interrompue : '" + std::string(backup.view()) + "'";
}

}  // namespace

int format_text(std::string_view source, int mode, std::string *formatted) {
  init_env(&env);
  if (source.size() > KIVFMT_MAX_SOURCE) return EFBIG;
  Record in(&env), out(&env);
  const int64_t failures = dynAllocFailures(&env);
  if (dynLet(&env, in.get(), source.data(), static_cast<int32_t>(source.size())) != 0)
    return ENOMEM;
  formater_source(in.get(), out.get(), mode);
  if (dynAllocFailures(&env) != failures) return ENOMEM;
  formatted->assign(out.view());
  return 0;
}

FormatResult format_file(const std::string &path, const FormatSettings &settings,
                         FormatAction action) {
  init_env(&env);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return failure(reason_of(errno));
  if (!S_ISREG(st.st_mode)) return failure(reason_of(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  if (st.st_size > KIVFMT_MAX_SOURCE) return failure(reason_of(EFBIG));
  Record source(&env), output(&env);
  if (dynRead(&env, source.get(), path.c_str()) != 0) return failure(reason_of(errno));
  if (source.get()->len > KIVFMT_MAX_SOURCE) return failure(reason_of(EFBIG));
  const std::string original(source.view());
  const int64_t failures = dynAllocFailures(&env);
  formater_source(source.get(), output.get(), settings.aligned ? 2 : 1);
  const std::string_view line_end = final_line_end(original, output.view(), settings);
  if (dynAllocFailures(&env) != failures ||
      (!line_end.empty() && dynConcatSz(&env, output.get(), line_end.data(),
                                        static_cast<int32_t>(line_end.size())) != 0))
    return failure(reason_of(ENOMEM));
  if (output.view() == original) return {};
  FormatResult result{FormatResult::changed, {}, {}};
  if (action == FormatAction::diff) result.diff = unified_diff(original, output.view(), path);
  if (action == FormatAction::write && dynWrite(&env, output.get(), path.c_str()) != 0)
    return failure(write_failure(path, errno));
  return result;
}
