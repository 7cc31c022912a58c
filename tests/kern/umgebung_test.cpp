// Every test of this program runs with a private home, so nothing reaches
// the real data folder (the log file, for one, opens on the first line).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "tests/werkzeug/testhilfe.h"

namespace {

class PrivatesHeim : public ::testing::Environment {
public:
    void SetUp() override {
        ordner_ = std::make_unique<vx::test::TempOrdner>();
        ::setenv("HOME", ordner_->pfad().c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
    }
    void TearDown() override { ordner_.reset(); }

private:
    std::unique_ptr<vx::test::TempOrdner> ordner_;
};

[[maybe_unused]] auto* const heim = ::testing::AddGlobalTestEnvironment(new PrivatesHeim);

}  // namespace
