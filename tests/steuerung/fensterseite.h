// The application's real window on the processor path, with a home folder
// of its own, driven through its event handling and loop step as the
// window's loop runs them.
#pragma once

#include <memory>

#include "src/steuerung/app.h"
#include "tests/kern/hilfe.h"
#include "tests/werkzeug/fensterapp.h"

namespace vx::test {

class Fensterseite : public Fenstertest {
protected:
    // The application in English with fonts and its window open.
    void SetUp() override;
    void TearDown() override { app_.reset(); }  // the window goes before the shell

    // Loop steps as the window runs them, each one due to draw.
    void schritte(int n = 3);

    TestHeim heim_;
    std::unique_ptr<App> app_;
};

}  // namespace vx::test
