// One refused form of each kind.
void Refused::a(const QString& name) { button_->setToolTip(name); }
void Refused::b(const QString& name) { QToolTip::showText(at, name, this); }
void Refused::c(const QString& name) { confirmation_->setText(name); }
QVariant Refused::d(int role) const {
    if (role == Qt::ToolTipRole) return name_;
}
