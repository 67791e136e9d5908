// Empty: the layer's shared link check is its library's objects alone.
