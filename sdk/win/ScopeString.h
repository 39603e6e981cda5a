// Names the COM operation that runs for as long as a local object lives; error
// reports begin their texts with it. Restored to the empty text however the
// method ends, exceptions included.
#pragma once

namespace vrk::sdk {

class ScopeString {
  public:
    ScopeString(const char** target, const char* name) : m_target(target) { *m_target = name; }
    ScopeString(const ScopeString&) = delete;
    ScopeString& operator=(const ScopeString&) = delete;
    virtual ~ScopeString() { *m_target = ""; }

  private:
    const char** m_target;
};

}  // namespace vrk::sdk
