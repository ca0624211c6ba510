// Names: short-name validity, basis names and numeric tails, DBCS helpers.
#include "engine/fs/FatShortName.h"

#include <gtest/gtest.h>
