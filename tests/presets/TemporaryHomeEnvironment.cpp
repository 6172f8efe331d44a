// The presets tests run in a temporary home of their own.
#include "TemporaryHome.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The whole program runs in a temporary home, so even a test that reaches
// the process-wide registry by accident cannot write into the user's documents.
class TemporaryHomeEnvironment : public ::testing::Environment {
public:
    void SetUp() override { home_ = std::make_unique<TemporaryHome>(); }
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<TemporaryHome> home_;
};

::testing::Environment* const temporaryHomeEnvironment =
    ::testing::AddGlobalTestEnvironment(new TemporaryHomeEnvironment);

} // namespace
