#pragma once
#include "entry/research_photo.h"
#include "storage/photo.h"

#include <QFrame>

class QToolButton;

// The card of one stored photograph in the editor: thumbnail, number, "View photograph", the primary mark,
// the attribution and, where presentation changes are offered, the four management buttons.
class EditorPhotoCardWidget : public QFrame {
    Q_OBJECT
public:
    EditorPhotoCardWidget(const Photo& photo, const QString& imagePath, int number, int count, bool primary,
                          bool managementButtons, QWidget* parent = nullptr);
    const Photo& photo() const { return photo_; }
    // Applies the enablement rules of the management buttons.
    void setManagement(bool canManage, bool deletionAvailable);

Q_SIGNALS:
    void viewRequested(const Photo& photo);
    void primaryRequested(const Photo& photo);
    void moveRequested(const Photo& photo, int delta);
    void deleteRequested(const Photo& photo);

private:
    Photo photo_;
    int number_;
    int count_;
    bool primary_;
    QToolButton* primaryButton_ = nullptr;
    QToolButton* earlierButton_ = nullptr;
    QToolButton* laterButton_ = nullptr;
    QToolButton* deleteButton_ = nullptr;
};

// The card of a research photograph that saving will store, with "Exclude this image".
class PendingPhotoCard : public QFrame {
    Q_OBJECT
public:
    PendingPhotoCard(const ResearchPhoto& photo, const QString& categoryLabel, QWidget* parent = nullptr);

Q_SIGNALS:
    void excludeRequested();
};
