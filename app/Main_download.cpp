// The download road: the link page, fetching each link's video in the
// preferred quality, the progress and summary pages.
#include "Main.h"

void TFormMain::BuildDownloadPages() {}
void TFormMain::ApplyDownloadSettings() {}
void TFormMain::ReadDownloadSettings() {}
void TFormMain::FillDownloadList() {}
void TFormMain::StartDownloads() {}
void TFormMain::WMNextDownload() {}
void TFormMain::WMNextQuality() {}
void TFormMain::AbortDownloads() {}
