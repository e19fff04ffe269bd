// Every test program keeps its state (the undo history of the in-place commands) in a
// folder of its own, so that no test ever writes into the user's state folder, and runs in
// parallel never share a history. Programs the tests start inherit it.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace {

class cStateSandbox {
public:
    cStateSandbox() {
        std::error_code ec;
        std::string pattern = (std::filesystem::temp_directory_path(ec) / "quillon-test-state-XXXXXX").string();
        if (::mkdtemp(pattern.data())) {
            m_dir = pattern;
            ::setenv("XDG_STATE_HOME", m_dir.c_str(), 1);
        }
    }
    ~cStateSandbox() {
        if (m_dir.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

private:
    std::string m_dir;
};

const cStateSandbox g_sandbox;

}  // namespace
