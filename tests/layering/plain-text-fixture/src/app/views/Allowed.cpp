// Every form the check lets through.
void Row::update(const QString& name) {
    lumo::setPlainToolTip(*this, name);
    lumo::setPlainToolTip(*button_, QStringLiteral("Call from ") + name);
    QToolTip::showText(at, lumo::plainToolTipText(name), this);
    label_->setText(name);
    auto* dialog = new QMessageBox(this);
    dialog->setIcon(QMessageBox::Warning);
    lumo::setPlainMessage(*dialog, name);
}
QVariant Model::data(const QModelIndex& index, int role) const {
    if (role != Qt::ToolTipRole) return {};
    if (role == Qt::ToolTipRole) return lumo::plainToolTipText(name(index));
}
