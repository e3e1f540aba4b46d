#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace office {

class Document;
struct Connection;

// The office's start script: the build's setting where that office is installed, else the
// first soffice on the search path (the PATH when empty), else the build's setting.
QString findSoffice(const QString &configured, const QStringList &searchPaths = {});
// findSoffice with the build's setting.
QString defaultSofficePath();

// How to reach the word processor. The defaults suit the desktop: the user's own profile,
// a pipe name of our own, the office's windows shown when a document is shown.
struct Settings
{
    // The office's start script; a path that does not exist means no word processor.
    QString sofficePath = defaultSofficePath();
    // Empty: a random name for each Office object, which no other user can guess and take.
    QString pipeName;
    // Empty: the user's own profile. Else a folder of its own (-env:UserInstallation),
    // which keeps the office apart from one the user runs.
    QString profileDir;
    // No windows at all (tests, servers); showing then has no visible effect.
    bool headless = false;
    // How long a starting office may take to answer.
    std::chrono::milliseconds startTimeout{30000};
};

// The connection to one word processor for the whole run. It attaches to the office it
// started earlier (same pipe), else starts one; if the office dies it starts again at the
// next request. Every failure comes out as office::Error; no UNO exception leaves here.
//
// An office this object started is ended when the object is destroyed, unless it still
// holds a document that was shown to the user: that one is the user's now and stays open.
// An office we did not start (the user's own, which took our request) is never ended.
class Office final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Office)

public:
    explicit Office(Settings settings = {}, QObject *parent = nullptr);
    ~Office() override;

    const Settings &settings() const { return m_settings; }

    // Attaches or starts; does nothing when already connected to a live office.
    void connect();
    bool isConnected() const;
    // Whether the office answering us is one this object started (and it still runs).
    bool startedByUs() const;
    // The process of the office we started, 0 if none.
    qint64 processId() const;

    // Ends the office this object started when the user has no document open in it (the
    // hidden ones are ours and go with it); the next request starts one again. An office we
    // did not start is never ended. Whether it was ended.
    bool endIfUnused();

    // A new untitled document made from the template file, hidden; the template is not
    // changed. Connects first when needed. The caller owns the result; it must not
    // outlive this Office.
    std::unique_ptr<Document> newDocument(const QString &templatePath);

private:
    friend class Document;
    Settings m_settings;
    std::unique_ptr<Connection> m_connection;
};

} // namespace office
