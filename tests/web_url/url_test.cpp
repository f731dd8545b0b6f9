#include "web/url.hpp"

#include <gtest/gtest.h>
