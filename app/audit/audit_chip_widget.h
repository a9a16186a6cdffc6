#pragma once
#include "ui/widgets.h"

class AuditSession;

// The app bar's bold "Audit N%" chip, shown while a library audit runs. It also tells the user how a run
// ended, with a notice.
class AuditChipWidget : public Chip {
    Q_OBJECT
public:
    explicit AuditChipWidget(AuditSession& session, QWidget* parent = nullptr);

private:
    void refresh();
    AuditSession& session_;
};
