#include "page_recovery.hpp"

namespace shell {

RecoveryStep PageRecovery::ended(Clock::time_point now) {
    while (!m_ends.empty() && now - m_ends.front() >= span) {
        m_ends.pop_front();
    }
    m_ends.push_back(now);
    if (m_ends.size() > delays.size()) {
        // Counting starts afresh: when the user tries again from the offline page, a page that
        // still fails is given the same patience as the first time.
        m_ends.clear();
        return {RecoveryStep::Action::give_up, std::chrono::milliseconds(0)};
    }
    return {RecoveryStep::Action::reload, delays[m_ends.size() - 1]};
}

}  // namespace shell
