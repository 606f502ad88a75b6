#pragma once

#include <QObject>

#include <string>

class QSocketNotifier;
class QTimer;

// Tells when the mount table changes. The kernel's table (/proc/self/mounts) signals each
// change by POLLPRI; any other file (the test seam of the mounts file) is compared with its
// last content on a short timer.
class TMountWatcher : public QObject {
    Q_OBJECT

public:
    explicit TMountWatcher(QObject* parent = nullptr);
    ~TMountWatcher() override;

    // Compares the table with its last content; emits Changed when it differs.
    bool Poll();

signals:
    void Changed();

private:
    std::string m_file;
    std::string m_last;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_timer = nullptr;
};
