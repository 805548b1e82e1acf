// seam.h - how a platform seam is held: one process-wide current implementation,
// the platform's own by default, which a test or the simulation may replace.
#pragma once

namespace qmx560::platform {

template <class Interface>
class Seam {
public:
    explicit Seam(Interface &platformDefault) : m_default(platformDefault), m_current(&platformDefault) {}
    Interface &Current() const { return *m_current; }
    Interface &PlatformDefault() const { return m_default; }
    // Installs an implementation (null gives back the platform's own); returns the one replaced.
    Interface *Replace(Interface *lpNew) {
        Interface *lpOld = m_current;
        m_current = lpNew ? lpNew : &m_default;
        return lpOld;
    }

private:
    Interface &m_default;
    Interface *m_current;
};

}  // namespace qmx560::platform
