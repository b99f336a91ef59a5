namespace kvd::imza {}
