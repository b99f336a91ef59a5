namespace kvd::crash {}
