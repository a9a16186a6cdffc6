#pragma once
#include <QColor>
#include <QIcon>
#include <QPixmap>

// The application's icons, drawn from vector paths in the current scheme's colours.
enum class IconName {
    Library, Identify, Quiz, Settings, Back, Close, Search, Add, Edit, Delete, Star, StarOutline, ExpandMore,
    ExpandLess, ChevronLeft, ChevronRight, Warning, Image, BrokenImage, ZoomIn, ZoomOut, OpenInNew, Camera,
    ArrowUp, ArrowDown, Check, Refresh, Plant, Leaf, Bug, Disease, Weed, Info, Save, Remove,
    Lock, LockOpen, Download, CheckCircle, Cancel, Key, Checklist, Error
};

// An icon in `color` (the scheme's onSurfaceVariant when invalid).
QIcon makeIcon(IconName name, const QColor& color = QColor());
QPixmap iconPixmap(IconName name, int size, const QColor& color = QColor(), qreal devicePixelRatio = 1.0);
