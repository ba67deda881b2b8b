#pragma once

// A test suite that shares one local mock server among its tests (started once, the process
// being the slow part) and clears its scripts and records before each test.

#include <gtest/gtest.h>

#include <memory>

#include "testing/mock_server.hpp"

namespace qelvo::http::testing {

class MockServerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<MockServer>(); }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { server_->reset(); }

  static inline std::unique_ptr<MockServer> server_;
};

}  // namespace qelvo::http::testing
