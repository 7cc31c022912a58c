// The UTF-8 helpers live in the platform layer, shared with the engine.
#pragma once

#include "plattform/utf8.h"
