#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

// The program's icon, drawn rather than shipped as a file: a white envelope on a blue rounded
// square, with the tray's unread badge in its corner when there is one.
namespace AppIcon {

// The sizes a desktop asks for, the tray's and the hicolor theme's.
inline constexpr int sizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

QImage render(int size, const QString& badge = {});
// Every size a desktop asks for.
QIcon icon(const QString& badge = {});

} // namespace AppIcon
