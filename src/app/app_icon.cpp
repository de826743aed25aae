/*
 * Draws the icon at a requested size from fractions of that size, so the same code serves a
 * 16-pixel tray and a 256-pixel desktop entry. icon calls render once for each entry of sizes and
 * gathers the results in one QIcon; the badge is painted last, over the envelope.
 */
#include "app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace AppIcon {

QImage render(int size, const QString& badge)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, which would show around the rounded corners.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x4F, 0x8E, 0xF7));
    painter.drawRoundedRect(QRectF(0, 0, s, s), s * 0.22, s * 0.22);

    QPen line(Qt::white, std::max(1.0, s * 0.07));
    line.setJoinStyle(Qt::RoundJoin);
    line.setCapStyle(Qt::RoundCap);
    painter.setPen(line);
    painter.setBrush(Qt::NoBrush);
    const QRectF envelope(s * 0.2, s * 0.3, s * 0.6, s * 0.42);
    painter.drawRoundedRect(envelope, s * 0.05, s * 0.05);
    QPainterPath flap;
    flap.moveTo(envelope.topLeft() + QPointF(s * 0.03, s * 0.03));
    flap.lineTo(envelope.center().x(), envelope.top() + envelope.height() * 0.55);
    flap.lineTo(envelope.topRight() + QPointF(-s * 0.03, s * 0.03));
    painter.drawPath(flap);

    if (!badge.isEmpty()) {
        const qreal d = s * 0.56;
        const QRectF circle(s - d, 0, d, d);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xE5, 0x39, 0x35));
        painter.drawEllipse(circle);
        QFont font = painter.font();
        font.setBold(true);
        // Three characters or more get a smaller font to fit: at size 64 the circle is 35.84 wide,
        // so "12" gets 19 pixels and "99+" gets 13.
        font.setPixelSize(int(d * (badge.size() > 2 ? 0.38 : 0.55)));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(circle, Qt::AlignCenter, badge);
    }
    return image;
}

QIcon icon(const QString& badge)
{
    QIcon icon;
    for (const int size : sizes)
        icon.addPixmap(QPixmap::fromImage(render(size, badge)));
    return icon;
}

} // namespace AppIcon
