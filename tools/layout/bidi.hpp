// Direction: right-to-left text put in the order it is read on each
// displayed line (its Arabic letters are joined after, by shaping.hpp).
#pragma once

#include <vector>

#include "tools/layout/tokens.hpp"

namespace quire {

// True when the first strong character of the line is right to left: the
// line's paragraph direction.
bool right_to_left_paragraph(const std::vector<Token>& tokens);

// Reorders one displayed line from logical to visual order by the Unicode
// bidirectional algorithm. The pen each character was drawn with is kept: markup is
// written again between the reordered characters where the pen changes.
// A line without right-to-left characters is left as it is.
void order_line(std::vector<Token>& line, bool rtl_paragraph);

}  // namespace quire
