#include "lib/sign_in.hpp"

namespace halmo {

bool SignInWait::pending(Clock::time_point now) const {
    return m_started && now >= *m_started && now - *m_started <= lifetime;
}

}  // namespace halmo
