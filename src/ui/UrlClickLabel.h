#pragma once

#include <QLabel>
#include <QString>

class QMouseEvent;
class QUrl;

// A label that opens its address in the user's browser when a mouse button
// is pressed on it: the banner and the logo. Only web addresses (http and
// https) are opened; the banner's address comes from the network, and
// anything else (a file, a script, another program's scheme) is ignored.
class UrlClickLabel : public QLabel
{
    Q_OBJECT
public:
    explicit UrlClickLabel(QWidget* parent = nullptr);

    void setUrl(const QString& url);
    QString getUrl() const { return url; }

    static bool isWebAddress(const QUrl& url);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString url;
};
