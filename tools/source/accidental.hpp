// Tilde codes that look like text: a version ("5.2~rc2"), a path or URL
// ("/~user/"), a name ("~kaniini"). They are warned about where they stand.
#pragma once

#include <string>

#include "tools/io/diagnostics.hpp"
#include "tools/source/source.hpp"

namespace quire {

// Warns (FILE:LINE:COL: warning:) at each code of the line that reads as
// part of a word: text right before its tilde and a letter or digit right
// after it, or a hot key or anchor followed by more lower-case letters.
// Markup that the reader wrote itself is left alone.
void warn_accidental_markup(const std::string& file, const SourceLine& line, Diagnostics& diag);

}  // namespace quire
