#pragma once

#include <cstddef>
#include <vector>

namespace korvanel
{

// Builds with KORVANEL_TEST_HOOKS on (the test command's build) let an
// end-to-end run of the real program drive the page the way a user does:
// when the environment variable KORVANEL_TEST_PAGE_SCRIPT names a JavaScript
// file, the page is served with that file's text as one more script at the
// end of its body, read again on every request. Other builds, and runs
// without the variable, leave the page unchanged.
void addTestPageScript (std::vector<std::byte>& page);

// Whether addTestPageScript would change the page (always false outside the
// test build), so that the page is copied only then.
bool testPageScriptWanted();

} // namespace korvanel
