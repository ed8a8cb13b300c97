#error "the application library is no HTTP server: httplib belongs to the service front"
