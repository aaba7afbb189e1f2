// The conversion road: the progress and summary pages, building the tasks of
// a batch (one per file, or one join task), and following them to the end.
#include "Main.h"

void TFormMain::BuildConvertPages() {}

void TFormMain::WMStartConvert() {}
