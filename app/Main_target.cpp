// The target page: class, format, preset and output folder.
#include "Main.h"

void TFormMain::ApplyOutputSettings() {}
void TFormMain::ReadOutputSettings() {}
