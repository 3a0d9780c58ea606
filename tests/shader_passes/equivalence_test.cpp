#include "pass_test_util.h"
