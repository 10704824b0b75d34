/*
 * Passes each request on to the matching call of the owner's MessageSink.
 */
#include "support/message_box.h"

namespace jorvip {

void ShowErrorBox(MessageSink& owner, std::string_view gbkText) { owner.ShowError(gbkText); }

void ShowInfoBox(MessageSink& owner, std::string_view gbkText) { owner.ShowInfo(gbkText); }

}  // namespace jorvip
