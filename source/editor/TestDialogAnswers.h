#pragma once

#include "KorvanelEditor.h"

namespace korvanel
{

// Builds with KORVANEL_TEST_HOOKS on (the test command's build) let an
// end-to-end run of the real program answer its file dialogs without a
// dialog: when the environment variable KORVANEL_TEST_DIALOG_ANSWERS names a
// text file, each dialog reads that file when it opens and takes a line
// "<dialog title>=<full path>" with its title: the n-th dialog of a title
// the n-th such line, the last one once they run out (so one line answers
// every opening); a dialog without such a line counts as cancelled. Other
// builds, and runs without the variable, get an empty launcher and show the
// native dialogs.
KorvanelEditor::FileDialogLauncher makeTestDialogLauncher();

} // namespace korvanel
