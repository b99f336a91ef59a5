namespace kvd::ui {}
