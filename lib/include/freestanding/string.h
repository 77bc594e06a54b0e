// <string.h> for the image build: the project's own routines, nothing more.
#pragma once
#include "lib/string.h"
