namespace kvd::update {}
