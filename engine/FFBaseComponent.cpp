#include "FFBaseComponent.h"
