// SPDX-License-Identifier: GPL-3.0-or-later
// The usage notes shown by the help window, one entry a line.
#pragma once

#include <string>
#include <vector>

namespace varnel {

// The 47 lines of the help text as UTF-8, without line ends. Every line is GB2312 text of at
// most 46 bytes once encoded, so none needs wrapping in the help window's text box; blank lines
// are empty or hold blanks only, and indentation is made of blanks.
const std::vector<std::string>& helpTextLines();

}  // namespace varnel
