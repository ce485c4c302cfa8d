/*
 * Stores whatever text it is given and judges it only when a mouse button is pressed, so an empty
 * or unusable address makes the press do nothing.
 */
#include "ui/UrlClickLabel.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>

UrlClickLabel::UrlClickLabel(QWidget* parent)
    : QLabel(parent)
{}

void UrlClickLabel::setUrl(const QString& newUrl)
{
    url = newUrl;
}

bool UrlClickLabel::isWebAddress(const QUrl& address)
{
    const QString scheme = address.scheme();
    return address.isValid() && !address.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

void UrlClickLabel::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    const QUrl address(url);
    if (isWebAddress(address))
        QDesktopServices::openUrl(address);
}
