#pragma once
// Sysop chat.
#include "common/short_string.h"

void SysopChat();
bool WrapChatLine(ShortString& line);
