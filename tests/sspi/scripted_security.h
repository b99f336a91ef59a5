#pragma once
// A security package that never finishes: every step succeeds with a numbered token.
// For peers that keep challenging, which real GSSAPI mechanisms cannot be made to do.
#include <memory>
#include <string>

#include "sspi/sspi.h"

namespace kvd::test {

class ScriptedSecurity {
 public:
  ScriptedSecurity() {
    set_security_provider_for_tests([](std::string_view, std::string_view) -> std::unique_ptr<SecuritySteps> {
      return std::make_unique<Steps>();
    });
  }
  ~ScriptedSecurity() { set_security_provider_for_tests({}); }
  ScriptedSecurity(const ScriptedSecurity&) = delete;
  ScriptedSecurity& operator=(const ScriptedSecurity&) = delete;

 private:
  struct Steps final : SecuritySteps {
    int n = 0;
    std::optional<Token> step(const std::optional<Token>&) override { return "token" + std::to_string(++n); }
    bool started() const override { return n > 0; }
  };
};

}  // namespace kvd::test
