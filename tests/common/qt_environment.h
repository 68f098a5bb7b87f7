// SPDX-License-Identifier: GPL-3.0-or-later
// One QApplication for a whole GoogleTest program of window tests, created before the first test
// and destroyed after the last. Register it once per program:
//   const auto *g_qt = ::testing::AddGlobalTestEnvironment(new corvix::test::QtEnvironment("name"));
#pragma once

#include <QApplication>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace corvix::test {

class QtEnvironment : public ::testing::Environment
{
  public:
    explicit QtEnvironment(std::string programName) : m_name(std::move(programName)) {}

    void SetUp() override
    {
        m_argv[0] = m_name.data();
        m_app = std::make_unique<QApplication>(m_argc, m_argv);
    }
    void TearDown() override { m_app.reset(); }

  private:
    std::string m_name;
    int m_argc = 1;
    char *m_argv[2] = {nullptr, nullptr};
    std::unique_ptr<QApplication> m_app;
};

} // namespace corvix::test
