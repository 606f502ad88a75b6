/*
 * Emits Changed when the mount table file changes. For a file under /proc the watcher keeps an
 * open descriptor with a QSocketNotifier on exceptional conditions, and rereads the file into
 * m_last on each activation. For any other file, or when the open fails, a one-second QTimer calls
 * Poll, which compares the whole content with m_last.
 */
#include "components/MountWatcher.h"

#include "platform/Mounts.h"

#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

constexpr int kPollMs = 1000;

std::string readAll(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TMountWatcher::TMountWatcher(QObject* parent) : QObject(parent), m_file(platform::MountsFile()) {
    // m_last starts as the current content, so a Poll reports only a later change.
    m_last = readAll(m_file);
    if (m_file.rfind("/proc/", 0) == 0)
        m_fd = ::open(m_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd >= 0) {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Exception, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            m_last = readAll(m_file);
            emit Changed();
        });
        return;
    }
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &TMountWatcher::Poll);
    m_timer->start(kPollMs);
}

TMountWatcher::~TMountWatcher() {
    // The notifier is deleted before its descriptor is closed, rather than later with the other
    // children.
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

bool TMountWatcher::Poll() {
    std::string now = readAll(m_file);
    if (now == m_last)
        return false;
    m_last = std::move(now);
    emit Changed();
    return true;
}
