// The machine transcript's dialog rows and the machine's queue of actions
// for dialogs to come (beside the message boxes of msgbox.cpp).
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "platform/machine/control.h"

namespace mfp::platform {

// A dialog that appeared; returns its row for the answer (0 when it could
// not be recorded).
std::int64_t RecordDialog(std::u16string_view caption, std::u16string_view text, UINT style);
void RecordDialogAnswer(std::int64_t row, int answer);
void UpdateDialogRecord(std::int64_t row, std::u16string_view caption, std::u16string_view text);
// The leading actions of a queue meant for a dialog with this caption, up
// to and including the first that ends it.
std::vector<DialogAction> TakeDialogActions(std::deque<DialogAction>& queue, std::u16string_view caption);
std::vector<DialogAction> TakeMachineDialogActions(std::u16string_view caption);

}  // namespace mfp::platform
