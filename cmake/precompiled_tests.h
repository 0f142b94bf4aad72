// What a test program's sources read besides the libraries' headers (see precompiled.h).
#pragma once

#include "precompiled.h"

#include <gtest/gtest.h>
#if __has_include(<QTest>)
#include <QTest>
#endif
