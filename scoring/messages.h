// Every text the scoring pass shows the user. A message-only result carries one of these with
// a negative score; each names the file or folder and says what happened.
#pragma once

#include <QString>
#include <cstdint>

namespace scoring {

// "后缀必须在['jpg', 'jpeg', 'jpe', 'png', 'bmp']中，{name}读取失败!"
QString rejected_suffix_message(const QString& name);

// The image folder cannot be scored at all (one line, then the pass ends).
QString no_folder_message();
QString missing_folder_message(const QString& dir);
QString not_a_folder_message(const QString& dir);
QString unlistable_folder_message(const QString& dir, const QString& reason);

// A photo that yields no picture; `reason` says why (see decode_failure_*). Names are shown
// as display_name() shows them.
QString decode_failure_message(const QString& name, const QString& reason);
QString decode_failure_folder();
QString decode_failure_empty();
QString decode_failure_unreadable(const QString& reason);
QString decode_failure_undecodable();
QString decode_failure_not_regular(const QString& kind);
QString decode_failure_file_too_large(int64_t size, int64_t limit);
QString decode_failure_too_many_pixels(int64_t width, int64_t height, int64_t needed, int64_t budget);
QString decode_failure_unknown_format();
QString decode_failure_unsupported();
QString decode_failure_damaged_header();
QString decode_failure_truncated();
QString decode_failure_corrupt();
QString decode_failure_bad_crc();
QString decode_failure_bmp_short(int64_t declared, int64_t actual);
QString decode_failure_changed();
QString decode_failure_no_memory();
QString decode_failure_library();

// A detector or network problem shared by every photo of a pass. Said in full the first time
// (`detail` names the file and the cause), briefly for the photos after it.
QString model_problem_full(const QString& name, const QString& detail);
QString model_problem_brief(const QString& name, const QString& what);

// Details and brief forms of those problems.
QString cascade_missing_detail(const QString& path);
QString cascade_unloadable_detail(const QString& path, const QString& reason);
QString cascade_brief();
// The detector serves the cascade through OpenCV's own classifier; `why` is the detector's note.
QString cascade_fallback_line(const QString& why);
QString network_missing_detail(const QString& path);
QString network_param_detail(const QString& path, const QString& reason);
QString network_weights_detail(const QString& path, const QString& reason);
QString network_load_brief();
// The network's one run needs more memory than the budget (both in bytes).
QString network_memory_detail(const QString& param_path, uint64_t needed_bytes, uint64_t budget_bytes);
QString network_run_detail(const QString& param_path, const QString& reason);
QString network_run_brief();
QString output_size_detail(const QString& param_path, size_t count);
QString output_size_brief();

// A score the window could not rank (NaN or infinite).
QString not_finite_message(const QString& name, const QString& value);
// Anything else that went wrong while scoring one photo.
QString scoring_failure_message(const QString& name, const QString& reason);
QString scoring_failure_no_memory();
QString scoring_failure_library();
QString scoring_failure_unknown();

} // namespace scoring
