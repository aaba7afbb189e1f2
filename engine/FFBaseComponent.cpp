#include "FFBaseComponent.h"

