// The page every view stand-in shows: the view's name and that it is not built yet. It keeps no state and
// records its creation in the stand-in trace; it goes away with the last view stand-in.
#pragma once

#include <QWidget>

class StandInPage : public QWidget
{
    Q_OBJECT

public:
    StandInPage(const QString& i_name, QWidget* ip_parent);
};
