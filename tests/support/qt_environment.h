// The QApplication of a Qt test program: made before its first test and
// destroyed after its last. A Qt test file registers it once:
//   const auto* const g_qt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);
// (the test's own object file does it, so no linker can drop it).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override { app_ = std::make_unique<QApplication>(argc_, argv_); }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "kv_test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};
