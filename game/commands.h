// The engine commands that the game calls, gathered in one place.
#pragma once

#include "files/ini.h"
#include "gfx2d/commands.h"
#include "gp2x/input_commands.h"
#include "gp2x/sound.h"
#include "engine/engine.h"
#include "runtime/errors.h"
#include "runtime/math.h"
#include "runtime/number_text.h"
#include "runtime/operators.h"
