#include "offline/AnimationPlayer.h"
