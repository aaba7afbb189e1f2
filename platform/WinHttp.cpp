#include "WinHttp.h"

WinHttp::WinHttp(QObject* parent) : QObject(parent) {}
WinHttp::~WinHttp() = default;
void WinHttp::Read() {}
void WinHttp::Abort() {}
bool WinHttp::Busy() const { return false; }
