#pragma once
// Which characters beyond ASCII a name in update.sh may hold: letters, marks, digits, connectors
// and dashes. Quotation marks, format characters (direction overrides), separators, symbols and
// unassigned code points are refused.

bool IsScriptSafeBeyondAscii(char32_t u);
