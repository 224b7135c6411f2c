#pragma once
// Sysop chat.
#include "common/short_string.h"

namespace upleech {

void SysopChat();

// Puts SysopChat into the kit's hook table, for GetKey's F1 and the sysop's
// Escape (also done when this file is linked).
void LinkSysopChat();
bool WrapChatLine(ShortString& line);

}  // namespace upleech
